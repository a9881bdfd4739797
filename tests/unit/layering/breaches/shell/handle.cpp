#include "shell/app_handle.hpp"
#include "app/event_sink.hpp"
