#pragma once

#include <string>
#include <vector>

namespace corvane_test {

// An update manifest as the update site serves it: the version and the listed file names.
inline std::string UpdateManifest(const std::string& version, const std::vector<std::string>& names)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<corvaneUpdate>\n  <version>" + version +
                      "</version>\n  <releaseNotes>Notes</releaseNotes>\n  <fileList>\n";
    for (const auto& name : names) xml += "    <file><fileName>" + name + "</fileName></file>\n";
    return xml + "  </fileList>\n</corvaneUpdate>\n";
}

}  // namespace corvane_test
