// lirra-x11-copy TEXT: puts TEXT on the clipboard as a dictation without the accessibility grant
// would, prints the result, and exits (handing the text to a clipboard manager when one runs).
#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "platform/x11/SystemTextInserter.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    asio::io_context context;
    lirra::platform::SystemTextInserter inserter([] { return false; });
    auto result = asio::co_spawn(context, inserter.insert(argv[1]), asio::use_future);
    context.run();
    std::printf("%s\n", lirra::rawValue(result.get()).data());
    return 0;
}
