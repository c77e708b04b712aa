// The networks run in ggml, which is not built with ThreadSanitizer: its threads hand buffers to
// each other through atomics that TSan cannot see, so its (intercepted) memcpy calls would look
// like races, and reporting them all made the chunked tests ten times slower. Interceptor calls
// from uninstrumented libraries are not checked in this program; everything of Lirra's is.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
