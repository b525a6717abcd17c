// The console's editor of other programs' XML settings (libxml2): the input is
// taken as the IM server's config.xml, the importer's tarnwick.xml and the file
// server's FileZilla Server.xml, and each is updated as the console updates it.
// A file that was saved loads again.
#include "console_fuzz.h"
#include "uXMLCtrl.h"

using namespace quillon::fuzz;

namespace {

struct TUpdate {
    const char* file;  // below the install root
    bool (*update)();
};

const TUpdate Updates[] = {
    {"QuillonDIDazura/config.xml", [] { return UpdateDIDazuraConfigXml("config.xml"); }},
    {"QuillonDIDazura/config.xml", UpdateTarnwickSwitch},
    {"QuillonDIDazura/tarnwick.xml", UpdateTarnwickXml},
    {"QuillonAppServer/netfilesServer/FileZilla Server.xml",
     [] { return UpdateFileServerXml("QuillonFileArkServer"); }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UseConsoleFolder();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string root = ScratchFolder() + "/";
    for (const TUpdate& u : Updates) {
        const QString file = QString::fromStdString(root + u.file);
        WriteFile(file.toStdString(), input);
        bool saved = false;
        try {
            saved = u.update();
        } catch (const EXmlError&) {
        }
        if (saved)
            FUZZ_CHECK(TXMLCtrl().LoadFromFile(file));
    }
    return 0;
}
