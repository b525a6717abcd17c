// The INI profile functions on a file of any bytes: the first byte chooses the
// code page (even: UTF-8, odd: GBK as in the console), the rest is the file.
// Every section and key listed reads through the string, integer and section
// calls; then one key is written, and reads back as written while every other
// key keeps its value; a deleted key reads as the default and a deleted
// section is listed no more.
#include "fuzz_input.h"
#include "win_profile.h"
#include "win_text.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace quillon::fuzz;

namespace {

std::vector<std::string> List(const std::vector<char>& buffer, DWORD n)
{
    std::vector<std::string> items;
    for (size_t at = 0; at < n;) {
        const std::string item(&buffer[at]);
        items.push_back(item);
        at += item.size() + 1;
    }
    return items;
}

// A name as the functions compare it: its text without the blanks around it,
// ASCII letters in lower case. (A name listed from a line with a NUL byte in it
// comes in pieces, each of them a name of its own for these functions.)
std::string Fold(const std::string& name)
{
    std::wstring text = quillon::win::decode(name);
    const size_t begin = text.find_first_not_of(L" \t");
    text.erase(0, begin == std::wstring::npos ? text.size() : begin);
    text.erase(text.find_last_not_of(L" \t\r") + 1);
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return quillon::win::to_utf8(text);
}

using TName = std::pair<std::string, std::string>;
using TValues = std::map<TName, std::string>;

// Every (section, key) of the file, folded, with the value it reads as.
TValues ReadAll(const std::string& file, size_t room)
{
    std::vector<char> buffer(room);
    TValues values;
    const std::vector<std::string> sections =
        List(buffer, GetPrivateProfileSectionNamesA(buffer.data(), DWORD(room), file.c_str()));
    for (const std::string& section : sections) {
        GetPrivateProfileSectionA(section.c_str(), buffer.data(), DWORD(room), file.c_str());
        const std::vector<std::string> keys = List(
            buffer, GetPrivateProfileStringA(section.c_str(), nullptr, "", buffer.data(), DWORD(room), file.c_str()));
        for (const std::string& key : keys) {
            const DWORD n =
                GetPrivateProfileStringA(section.c_str(), key.c_str(), "-", buffer.data(), DWORD(room), file.c_str());
            GetPrivateProfileIntA(section.c_str(), key.c_str(), -1, file.c_str());
            values.emplace(TName(Fold(section), Fold(key)), std::string(buffer.data(), n));
        }
    }
    // The wide calls on the same file.
    std::vector<wchar_t> wide(room);
    const std::wstring wfile = quillon::win::from_utf8(file);
    GetPrivateProfileSectionNamesW(wide.data(), DWORD(room), wfile.c_str());
    GetPrivateProfileSectionW(L"fuzz", wide.data(), DWORD(room), wfile.c_str());
    return values;
}

std::string Read(const std::string& file, const std::string& section, const std::string& key)
{
    char buffer[64];
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "-", buffer, sizeof buffer, file.c_str());
    return std::string(buffer, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    SetProcessAnsiCodePage(data[0] % 2 ? CP_GBK : CP_UTF8);
    const std::string file = ScratchFolder() + "/profile.ini";
    WriteFile(file, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const size_t room = 2 * size + 64;
    const TValues before = ReadAll(file, room);

    // One key of the file (or a new one) gets a new value.
    std::string section = "fuzz", key = "written";
    if (!before.empty()) {
        auto it = before.begin();
        std::advance(it, data[0] / 2 % before.size());
        section = quillon::win::encode_lossy(quillon::win::from_utf8(it->first.first));
        key = quillon::win::encode_lossy(quillon::win::from_utf8(it->first.second));
    }
    const TName written(Fold(section), Fold(key));
    const std::string value = "new value 1";
    if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str())) {
        FUZZ_CHECK(Read(file, section, key) == value);
        TValues after = ReadAll(file, room + 64);
        after.erase(written);
        TValues others = before;
        others.erase(written);
        for (const auto& [name, was] : others)
            if (!after.count(name) || after[name] != was)
                std::fprintf(stderr, "[%s] %s was \"%s\", reads \"%s\"\n", name.first.c_str(),
                             name.second.c_str(), was.c_str(), after.count(name) ? after[name].c_str() : "(gone)");
        for (const auto& [name, value] : after)
            if (!others.count(name))
                std::fprintf(stderr, "[%s] %s is new: \"%s\"\n", name.first.c_str(), name.second.c_str(),
                             value.c_str());
        FUZZ_CHECK(after == others);
    }
    if (WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, file.c_str()))
        FUZZ_CHECK(Read(file, section, key) == "-");
    if (WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str()))
        for (const auto& [name, ignored] : ReadAll(file, room + 64))
            FUZZ_CHECK(name.first != written.first);
    return 0;
}
