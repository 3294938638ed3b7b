#pragma once
// The one gate for names that come from outside (a manifest's content, an
// agent's argument) before they become part of a path: only a single plain
// component may pass, so no such name can reach outside its folder. Callers
// treat a name that fails as "not found".
#include <string_view>

namespace talvoro {

// True only for a non-empty name without '/' or NUL that is not "." or "..".
bool isPlainPathComponent(std::string_view name);

} // namespace talvoro
