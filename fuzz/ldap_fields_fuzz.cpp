// The LDAP page's field list and field mapping: one input holds
// LDAP/LDAP_Fields.lst and LDAP/ldap.ini, separated by a line "--8<--". Read as
// the page reads them, checked as the page checks them, and the mapping saved
// back as the page saves it.
#include "console_fuzz.h"
#include "uLdapConfig.h"

using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseConsoleFolder();
    const std::vector<std::string> parts = SplitParts(data, size, 2);
    WriteConsoleFile(LdapFieldListFile, parts[0]);
    WriteConsoleFile(LdapIniFile, parts[1]);

    for (const QString& name : LoadFieldList()) {
        FUZZ_CHECK(!name.isEmpty() && name == name.trimmed());
        FieldKey(FieldCaption(name));
    }
    LoadLdapSettings();
    ValidateLdapFields(LdapInfo);

    TLdapColumns rows;
    for (const auto& [key, attribute] : LoadColumns())
        rows.append({FieldCaption(key), attribute});
    try {
        SaveColumns(rows);
    } catch (const EIniFileError&) {
    }
    LoadColumns();
    return 0;
}
