// SPDX-License-Identifier: GPL-3.0-or-later
// WebDAV's XML on libxml2: the bodies the client sends and the multistatus
// answers it reads (RFC 4918, with CardDAV's and the sync report's
// elements).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/system_error.h"

namespace davsync {

// Names are "{namespace}local", e.g. "{DAV:}getetag".
struct DavProps {
    std::map<std::string, std::string> text;                // a property's text content
    std::map<std::string, std::vector<std::string>> hrefs;  // the <href>s inside a property
    std::vector<std::string> resourceTypes;                 // the elements inside <resourcetype>
    std::vector<std::string> reports;                       // supported-report-set's report names
    std::vector<std::string> vcardVersions;                 // supported-address-data's versions
    bool has(const std::string& name) const { return text.count(name) != 0; }
};

struct DavResponse {
    std::string href;  // as the server wrote it
    int status = 0;    // the response's own status (a removed card: 404); 0 when it has propstats
    DavProps props;    // the properties found (propstat 200)
};

struct MultiStatus {
    std::vector<DavResponse> responses;
    std::string syncToken;  // the sync report's new token
};

// False with a German `error` when the bytes are no multistatus.
bool parseMultiStatus(std::string_view xml, MultiStatus& out, syserr::Error& error);

// Text for an XML element's content or attribute.
std::string xmlEscaped(std::string_view s);

// The precondition a DAV error body names ("{DAV:}valid-sync-token"), empty
// when there is none.
std::string davErrorCondition(std::string_view xml);

}  // namespace davsync
