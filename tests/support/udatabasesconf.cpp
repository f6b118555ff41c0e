#include "support/udatabasesconf.h"

#include "support/utestsupport.h"

namespace vellup::test {

void AppendCompatibilityEntry(const std::string& databasesConf, const std::string& alias,
                              const std::string& database) {
    std::string text = ReadFileBytes(databasesConf);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += alias + " = " + database + "\n{\n    DataTypeCompatibility = 2.5\n}\n";
    WriteFileBytes(databasesConf, text);
}

}  // namespace vellup::test
