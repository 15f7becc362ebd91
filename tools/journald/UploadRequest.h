#pragma once
// The request path of a journal upload: "/" and the Base64 text of
// "upLogFile=<file name>&name=<encrypted computer name>&System=<system>&Version=<version>".

#include "skelvane/core/Result.h"

#include <QString>

#include <string_view>

namespace skelvane::journald {

struct UploadRequest
{
    QString fileName;      // the journal's file name, "YYYYMMDD_HHMMSS_ZZZ_<computer>.xml"
    QString encryptedName; // the computer name as the client encrypted it (Base64)
    QString system;
    QString version;

    // Decodes and checks the request target as it arrived (path only, no query). Every
    // failure names what is wrong, for the 400 answer.
    static core::Result<UploadRequest> parse(std::string_view target);
};

} // namespace skelvane::journald
