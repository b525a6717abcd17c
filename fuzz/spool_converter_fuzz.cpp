// The importer's converter of spool files: the input is one user's spool file
// (roster, vCard, last logout, offline messages) converted by deal_xmlfile into
// a checking database, so that no value read from the file leaves its quotes
// in a statement.
#include "importer_fake_db.h"

using namespace quillon::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseCheckingDatabase();
    const std::string file = ScratchFolder() + "/quillon.local/alice.xml";
    WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    deal_xmlfile(file.c_str());
    return 0;
}
