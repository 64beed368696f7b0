#include "crashreport/delivery/EZip.h"

#include <windows.h>

// zip.h first: it brings zlib's declaration macros that iowin32.h uses.
#include <zip.h>
#include <iowin32.h>
#include <zlib.h>

#include "crashreport/core/EErrors.h"
#include "crashreport/core/EOptionsFiles.h"
#include "crashreport/core/debuginfo/EModules.h"
#include "platform/Format.h"
#include "platform/Handles.h"

namespace kv::crashreport {
namespace {

constexpr int DeflateLevel = 9;
constexpr int DeflateMemLevel = 8;

// An entry is read into memory whole: past this it is left out.
constexpr std::size_t MaxEntrySize = 0x7FFFFFFF;
constexpr DWORD ReadChunk = 64 * 1024;

// The file as far as it is written when it is read, and its last-write
// time. Another program may hold it open, writing (a live log) or deleting:
// it is shared every way, and read to its end on the handle, since a live
// file grows past the size any listing gave. Only a file held open without
// sharing cannot be read.
bool ReadWholeFile(const std::string& fileName, std::string& content, FILETIME& lastWrite)
{
    FileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid() || !::GetFileTime(file.Get(), nullptr, nullptr, &lastWrite)) return false;
    content.clear();
    while (true) {
        const std::size_t done = content.size();
        if (done >= MaxEntrySize) return false;
        content.resize(done + ReadChunk);
        DWORD read = 0;
        if (!::ReadFile(file.Get(), content.data() + done, ReadChunk, &read, nullptr)) return false;
        content.resize(done + read);
        if (read == 0) return true;
    }
}

// The last-write time in local time, as the archive's DOS stamp and as the
// broken-down fields minizip also keeps.
zip_fileinfo EntryInfo(const FILETIME& lastWrite)
{
    zip_fileinfo info{};
    FILETIME local{};
    SYSTEMTIME time{};
    WORD dosDate = 0, dosTime = 0;
    if (::FileTimeToLocalFileTime(&lastWrite, &local) && ::FileTimeToSystemTime(&local, &time) &&
        ::FileTimeToDosDateTime(&local, &dosDate, &dosTime)) {
        info.tmz_date.tm_year = time.wYear;
        info.tmz_date.tm_mon = time.wMonth - 1;
        info.tmz_date.tm_mday = time.wDay;
        info.tmz_date.tm_hour = time.wHour;
        info.tmz_date.tm_min = time.wMinute;
        info.tmz_date.tm_sec = time.wSecond;
        info.dosDate = (static_cast<uLong>(dosDate) << 16) | dosTime;
    }
    return info;
}

} // namespace

TZipArchive ZipCreateArchive(const std::string& fileName)
{
    ForceDeleteFile(fileName);
    // The A form: the names are the reporter's 8-bit texts in the ANSI code page.
    zlib_filefunc64_def files{};
    fill_win32_filefunc64A(&files);
    return zipOpen2_64(fileName.c_str(), APPEND_STATUS_CREATE, nullptr, &files);
}

bool ZipAddFile(TZipArchive zip, const std::string& fileName, const std::string& archiveName,
                const std::string& password)
{
    if (zip == nullptr) return false;
    FILETIME lastWrite{};
    std::string content;
    // Read before the entry is begun: a file that cannot be read leaves no
    // trace in the archive.
    if (!ReadWholeFile(fileName, content, lastWrite)) return false;

    const zip_fileinfo info = EntryInfo(lastWrite);
    // Traditional encryption writes the content's CRC into its header, so it
    // is needed before the first byte goes out.
    const bool encrypted = !password.empty();
    const uLong crc = encrypted ? crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()),
                                        static_cast<uInt>(content.size()))
                                : 0;
    if (zipOpenNewFileInZip3(zip, archiveName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                             DeflateLevel, 0, -MAX_WBITS, DeflateMemLevel, Z_DEFAULT_STRATEGY,
                             encrypted ? password.c_str() : nullptr, crc) != ZIP_OK)
        return false;
    const bool written = zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) >= 0;
    // Closed here: the entry's sizes and CRC are written now, and a failure
    // there belongs to this file.
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

bool ZipCloseArchive(TZipArchive zip) { return zip != nullptr && zipClose(zip, nullptr) == ZIP_OK; }

TZipWriter::TZipWriter(const std::string& fileName, const std::string& password)
    : FZipHandle(ZipCreateArchive(fileName)), FFileName(fileName), FPassword(password)
{
}

TZipWriter::~TZipWriter()
{
    if (FZipHandle != nullptr) ZipCloseArchive(FZipHandle);
}

bool TZipWriter::AddFile(const std::string& fileName, const std::string& archiveName)
{
    const bool added = ZipAddFile(FZipHandle, fileName, archiveName, FPassword);
    if (!added) FLeftOutFiles.push_back(fileName);
    return added;
}

bool TZipWriter::Close()
{
    if (FZipHandle == nullptr) return false;
    const bool closed = ZipCloseArchive(FZipHandle);
    FZipHandle = nullptr;
    return closed;
}

bool ZipFilesToSend(const std::string& zipFileName, const std::string& password,
                    const std::vector<std::string>& files)
{
    if (files.empty()) {
        ForceDeleteFile(zipFileName);
        return true;
    }
    TZipWriter writer(zipFileName, password);
    if (writer.Created())
        for (const std::string& file : files) writer.AddFile(file, ExtractFileName(file));
    if (!writer.Close()) {
        // Whatever was written is no archive a reader could open.
        ForceDeleteFile(zipFileName);
        OutputWarning(eeZipError, Format("Cannot write the archive \"%s\".", {zipFileName}));
        return false;
    }
    // The report goes out with the files that could be read: one held by
    // another program must not keep the rest, and the report, at home.
    if (!writer.LeftOutFiles().empty()) {
        std::string names;
        for (const std::string& file : writer.LeftOutFiles()) names += (names.empty() ? "\"" : ", \"") + file + "\"";
        OutputWarning(eeZipError, Format("Cannot read %s: left out of the archive \"%s\".", {names, zipFileName}));
    }
    return true;
}

} // namespace kv::crashreport
