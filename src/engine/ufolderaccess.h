#pragma once

#include <string>

namespace vellup {

// Why no new file can be created in the folder: the system's message, or
// empty when one can. Found out by creating (and removing at once) a small
// file of this program's own: permission bits alone do not tell, since a
// read-only file system or an access list can refuse what they allow.
std::string FolderWriteProblem(const std::string& folder);

// Why the run could not write the output at that path: a file where a
// folder of its path should be, or a folder (the output's own or, when that
// is still to be made, the nearest existing one above it) that refuses new
// files. Empty when nothing stands in the way. The message is for the user.
std::string OutputFolderProblem(const std::string& output);

}  // namespace vellup
