#pragma once
// The ONNX Runtime C++ wrapper, set up for a library that is opened at run time: the wrapper must never look the
// API table up by itself (that would need the library linked), so it is handed the table after dlopen.
#ifndef ORT_API_MANUAL_INIT
#define ORT_API_MANUAL_INIT
#endif
#include <onnxruntime_cxx_api.h>
