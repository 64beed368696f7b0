/*
 * Checks a chosen folder with IsCleanableFolderPath and, if it is refused, warns in a box owned by
 * `owner` before returning false.
 */
#include "cleaner/windows/FolderChoice.h"

#include "cleaner/engine/CheckedFolder.h"
#include "cleaner/windows/UiText.h"
#include "platform/Format.h"
#include "platform/ShellWindows.h"

namespace kv {

bool AcceptChosenFolder(HWND owner, const std::wstring& folder)
{
    if (IsCleanableFolderPath(folder)) return true;
    ShowMessageBox(owner, Format(FolderRefusedText, {folder}), UiText(145), MB_OK | MB_ICONWARNING);
    return false;
}

} // namespace kv
