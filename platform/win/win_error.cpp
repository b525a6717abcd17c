#include "win_error.h"
#include "win_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct MessageText {
    DWORD code;
    const wchar_t *english;
    const wchar_t *chinese;
};

const MessageText kMessages[] = {
    {0, L"The operation completed successfully.", L"操作成功完成。"},
    {2, L"The system cannot find the file specified.", L"系统找不到指定的文件。"},
    {3, L"The system cannot find the path specified.", L"系统找不到指定的路径。"},
    {5, L"Access is denied.", L"拒绝访问。"},
    {6, L"The handle is invalid.", L"句柄无效。"},
    {8, L"Not enough memory resources are available to process this command.",
     L"存储空间不足，无法处理此命令。"},
    {13, L"The data is invalid.", L"数据无效。"},
    {50, L"The request is not supported.", L"不支持该请求。"},
    {87, L"The parameter is incorrect.", L"参数错误。"},
    {122, L"The data area passed to a system call is too small.", L"传递给系统调用的数据区域太小。"},
    {123, L"The filename, directory name, or volume label syntax is incorrect.",
     L"文件名、目录名或卷标语法不正确。"},
    {126, L"The specified module could not be found.", L"找不到指定的模块。"},
    {193, L"%1 is not a valid Win32 application.", L"%1 不是有效的 Win32 应用程序。"},
    {234, L"More data is available.", L"更多数据可用。"},
    {267, L"The directory name is invalid.", L"目录名称无效。"},
    {1052, L"The requested control is not valid for this service.", L"请求的控件对此服务无效。"},
    {1053, L"The service did not respond to the start or control request in a timely fashion.",
     L"服务没有及时响应启动或控制请求。"},
    {1056, L"An instance of the service is already running.", L"服务的实例已在运行中。"},
    {1058,
     L"The service cannot be started, either because it is disabled or because it has no enabled "
     L"devices associated with it.",
     L"无法启动服务，原因可能是已被禁用或与其相关联的设备没有启动。"},
    {1060, L"The specified service does not exist as an installed service.", L"指定的服务未安装。"},
    {1061, L"The service cannot accept control messages at this time.", L"服务无法在此时接受控制信息。"},
    {1062, L"The service has not been started.", L"服务尚未启动。"},
    {1063, L"The service process could not connect to the service controller.",
     L"服务进程无法连接到服务控制器上。"},
    {1066, L"The service has returned a service-specific error code.", L"服务已返回特定的服务错误代码。"},
    {1067, L"The process terminated unexpectedly.", L"进程意外终止。"},
    {1072, L"The specified service has been marked for deletion.", L"指定的服务已标记为删除。"},
    {1073, L"The specified service already exists.", L"指定的服务已存在。"},
    {1078, L"The name is already in use as either a service name or a service display name.",
     L"名称已用作服务名或服务显示名。"},
    {1083,
     L"The executable program that this service is configured to run in does not implement the "
     L"service.",
     L"配置成在该可执行程序中运行的这个服务不能执行该服务。"},
    {1113, L"No mapping for the Unicode character exists in the target multi-byte code page.",
     L"在多字节的目标代码页中，没有此 Unicode 字符可以映射到的字符。"},
};

// The message text for the flags, or false with the last error set.
bool message_text(DWORD flags, DWORD id, DWORD lang, std::wstring &out) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    for (const MessageText &m : kMessages) {
        if (m.code != id)
            continue;
        out = PRIMARYLANGID(lang) == LANG_ENGLISH ? m.english : m.chinese;
        if (!(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK))
            out += L"\r\n";
        return true;
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
}

template <class Ch>
DWORD deliver(DWORD flags, const std::basic_string<Ch> &text, Ch *buffer, DWORD size) {
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        Ch *mem = static_cast<Ch *>(std::calloc(text.size() + 1 < size ? size : text.size() + 1, sizeof(Ch)));
        if (!mem) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        text.copy(mem, text.size());
        *reinterpret_cast<Ch **>(buffer) = mem;
        return static_cast<DWORD>(text.size());
    }
    if (!buffer || text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = Ch();
    return static_cast<DWORD>(text.size());
}

} // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list *) {
    std::wstring text;
    if (!message_text(dwFlags, dwMessageId, dwLanguageId, text))
        return 0;
    return deliver(dwFlags, text, lpBuffer, nSize);
}

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list *) {
    std::wstring text;
    if (!message_text(dwFlags, dwMessageId, dwLanguageId, text))
        return 0;
    std::string bytes = quillon::win::encode(text).value_or(quillon::win::to_utf8(text));
    return deliver(dwFlags, bytes, lpBuffer, nSize);
}

HANDLE LocalFree(HANDLE hMem) {
    std::free(hMem);
    return nullptr;
}
