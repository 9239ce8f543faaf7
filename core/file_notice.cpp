#include "core/file_notice.h"

#include "base/shown_text.h"
#include "core/host.h"

#include <cstring>
#include <string>

void file_error_notice(const char *path, const char *problem, const char *detail) {
    const char *slash = std::strrchr(path, '/');
    const std::string name = error_quote(slash ? slash + 1 : path);
    std::string text = name + ": " + problem;
    if (detail && *detail) text += std::string(": ") + detail;
    error_notice(text.c_str());
}
