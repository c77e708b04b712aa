#pragma once

struct ggml_backend_device;

namespace lirra::compute {

// ggml's CPU device; the first call loads the CPU variant of ggml that suits this processor and
// sends ggml's messages to the journal. Throws ComputeError when ggml has no CPU backend.
ggml_backend_device* cpuDevice();

} // namespace lirra::compute
