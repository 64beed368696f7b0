#pragma once
// The zip archive every report travels in: a flat archive of whole files,
// each deflated at level 9 under the name the caller gives, stamped with the
// file's last-write time as a DOS date and time, and enciphered with
// traditional PKWARE encryption when a password is given (minizip over
// zlib).
#include <string>
#include <vector>

namespace kv::crashreport {

// An open archive of minizip (its zipFile); nullptr when none.
using TZipArchive = void*;

// Deletes any file of that name and creates an empty archive; nullptr when
// it cannot be created.
TZipArchive ZipCreateArchive(const std::string& fileName);
// Adds the file under `archiveName`, as far as it is written when it is read
// (it may be open elsewhere, even for writing); an empty password enciphers
// nothing. False when the file cannot be read (held open without sharing)
// or the entry cannot be written.
bool ZipAddFile(TZipArchive zip, const std::string& fileName, const std::string& archiveName,
                const std::string& password);
// Writes the archive's directory and closes it; false when that fails.
bool ZipCloseArchive(TZipArchive zip);

class TZipWriter {
public:
    TZipWriter(const std::string& fileName, const std::string& password);
    // Closes the archive when Close has not.
    ~TZipWriter();
    TZipWriter(const TZipWriter&) = delete;
    TZipWriter& operator=(const TZipWriter&) = delete;

    bool Created() const noexcept { return FZipHandle != nullptr; }
    // False, and the file is left out, when it could not be added.
    bool AddFile(const std::string& fileName, const std::string& archiveName);
    // True when the archive was created and its directory written, with
    // the files that could be added.
    bool Close();
    const std::string& FileName() const noexcept { return FFileName; }
    // The files that could not be added, in the order they were tried.
    const std::vector<std::string>& LeftOutFiles() const noexcept { return FLeftOutFiles; }

private:
    TZipArchive FZipHandle = nullptr;
    std::string FFileName;
    std::string FPassword;
    std::vector<std::string> FLeftOutFiles;
};

// Packs the files into `zipFileName` under their bare names, in list order
// (two files of one bare name both go in under it). With no files no archive
// is written, and one an earlier run left is deleted, so that it is never
// sent again. A file that cannot be read is left out with a warning
// (eeZipError) that names it, and the rest goes in. False, with a warning,
// only when the archive itself cannot be written.
bool ZipFilesToSend(const std::string& zipFileName, const std::string& password,
                    const std::vector<std::string>& files);

} // namespace kv::crashreport
