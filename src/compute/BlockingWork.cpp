#include "compute/BlockingWork.h"

namespace lirra::compute {

asio::thread_pool& blockingPool()
{
    // Downloads run one file at a time; the second thread lets a model open while another
    // caller's transfer runs.
    static asio::thread_pool pool(2);
    return pool;
}

} // namespace lirra::compute
