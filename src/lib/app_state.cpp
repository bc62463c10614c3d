#include "src/lib/app_state.h"
