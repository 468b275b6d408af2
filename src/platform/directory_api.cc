/*
 * Serves both requests with two separate calls, search first; the error's reason, not a null
 * result, decides whether the listing still runs.
 */
#include "platform/directory_api.h"

namespace kestrino {

void DirectoryApi::ReadFolder(const std::string& folder, const std::string& name_pattern,
                              FolderRead* read) {
  if (read->searched) {
    read->files = SearchFolder(folder, name_pattern, &read->files_error);
    if (!read->files_error.reason.empty()) read->listed = false;
  }
  if (read->listed) read->folders = ListFolders(folder, &read->folders_error);
}

}  // namespace kestrino
