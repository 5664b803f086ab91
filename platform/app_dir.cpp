/*
 * Works on the path text alone, splitting at the last '/' and joining names back on, with no disk
 * access and no normalising.
 */
#include "platform/app_dir.h"

namespace quorvin {

std::string appDirFromExecutablePath(std::string_view path) {
    const size_t last = path.rfind('/');
    if (last == std::string_view::npos) return {};
    std::string dir(path.substr(0, last + 1));
    if (last > 0 && path[last - 1] != '/') dir.pop_back();
    return dir;
}

std::string appFilePath(std::string_view appDir, std::string_view name) {
    std::string file(appDir);
    file.push_back('/');
    file.append(name);
    return file;
}

}  // namespace quorvin
