#pragma once
// A folder the user picks or types for one of the lists that take folders
// (the Path page's folders to scan, to leave out or to empty, and the backup
// folder) is refused on the spot, with a message, when the program could not
// clean it safely: anything but a folder on a drive, such as the host folder
// ("\\?\unix\...") that Wine's folder picker offers.
#include <windows.h>

#include <string>

namespace kv {

// No language text says this: the program's own words. %s is the folder.
inline constexpr wchar_t FolderRefusedText[] =
    L"Kestrelvane cannot work safely on this folder:\n\n%s\n\nPlease choose a folder on a drive of this computer, "
    L"such as C:\\Temp.";

// True when `folder` may go into a list; otherwise shows FolderRefusedText
// (caption language text 145, warning icon) owned by `owner` and returns false.
bool AcceptChosenFolder(HWND owner, const std::wstring& folder);

} // namespace kv
