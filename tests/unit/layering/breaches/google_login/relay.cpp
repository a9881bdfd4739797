#include "app/event_sink.hpp"
#include "shell/app_handle.hpp"
