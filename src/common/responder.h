// How an answer travels back to the page: the JSON text of a command's or
// a host service's value, or its error text.
#pragma once

#include <functional>
#include <string>

#include "result.h"

namespace tallyvane {

using Responder = std::function<void(Result<std::string>)>;

}  // namespace tallyvane
