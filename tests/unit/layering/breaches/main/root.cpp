#include "shell/app_handle.hpp"
#include "meetings/x.hpp"
