#include "meetings/x.hpp"
#include "shell/app_handle.hpp"
