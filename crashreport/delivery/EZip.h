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
// Adds the whole file under `archiveName`; an empty password enciphers
// nothing. False when the file cannot be read whole or the entry cannot be
// written.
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
    bool AddFile(const std::string& fileName, const std::string& archiveName);
    // True when the archive was created, every file went in and the
    // directory was written.
    bool Close();
    const std::string& FileName() const noexcept { return FFileName; }
    // The first file that could not be added (empty when none).
    const std::string& FailedFile() const noexcept { return FFailedFile; }

private:
    TZipArchive FZipHandle = nullptr;
    std::string FFileName;
    std::string FPassword;
    std::string FFailedFile;
    bool FComplete = true;
};

// Packs the files into `zipFileName` under their bare names, in list order
// (two files of one bare name both go in under it). With no files no archive
// is written, and one an earlier run left is deleted, so that it is never
// sent again. False, with a warning (eeZipError), when the archive or one of
// its files cannot be written: a report without its files is no report sent.
bool ZipFilesToSend(const std::string& zipFileName, const std::string& password,
                    const std::vector<std::string>& files);

} // namespace kv::crashreport
