#pragma once

#include <string>

namespace MrvxApi {

// "MorvaneExt Version:v3.3.0.0+, Revision:<r>, Build date:Mmm dd yyyy, Build time:hh:mm:ss".
std::string GetVersionText();

}  // namespace MrvxApi
