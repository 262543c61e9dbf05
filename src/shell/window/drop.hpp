// Files dragged onto a window are reported to its page as events instead of being opened by the
// web view (which would replace the interface with its viewer of the file):
//   "drag-enter" {paths, position: {x, y}}  the drag came over the window (paths once known)
//   "drag-over"  {paths, position: {x, y}}  it moved
//   "drag-drop"  {paths, position: {x, y}}  the files were dropped
//   "drag-leave" {}                          it left without a drop
// paths are local file paths; position is in logical pixels from the web view's top left. Drags
// that carry no file list (text, links from the page) stay with the web view. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace murmelix::shell {

class WindowEntry;

// Takes over file drags on the entry's web view.
void connect_file_drops(WindowEntry& entry);

// The local paths of a text/uri-list; entries that are not file: URIs are left out.
std::vector<std::string> paths_of_uri_list(const char* const* uris);

}  // namespace murmelix::shell
