#pragma once
// Builds the application context from the generated configuration and the embedded files.

#include "src/lib/app_context.h"

namespace shell {

app::AppContext build_app_context();

}  // namespace shell
