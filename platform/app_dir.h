// The program's own folder, where it keeps rxsms.dat and command.txt.
#pragma once

#include <string>
#include <string_view>

namespace quorvin {

// The executable's folder without a trailing '/': "/opt/quorvin/quorvin" gives
// "/opt/quorvin". The root keeps its separator ("/quorvin" gives "/"), as does
// a doubled one ("//x" gives "//"), so a file name formed by appending '/' and
// the name then holds two separators in a row. No separator gives "".
std::string appDirFromExecutablePath(std::string_view path);

// AppDir + '/' + name.
std::string appFilePath(std::string_view appDir, std::string_view name);

}  // namespace quorvin
