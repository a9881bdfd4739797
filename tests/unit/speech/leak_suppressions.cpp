// Under LeakSanitizer: ONNX Runtime keeps a few bytes of its own for the life of the process. Those are not ours
// to free, and a report on them would hide the leaks that are.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }
