// The user's first preferred language for program texts, as the system names it ("de-DE",
// "en-US"); empty when the system names none. The shell of each desktop asks its own way; this
// is what a shell without a toolkit of its own asks.
#pragma once

#include <string>

namespace amb {

std::string first_preferred_ui_language();

}  // namespace amb
