// A library as RegisterComServer loads it: a registration entry point and no
// unregistration entry point. COMSERVER_PROBE_RESULT, when set, is the answer
// the entry point gives.
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer()
{
    const char* result = std::getenv("COMSERVER_PROBE_RESULT");
    return result ? static_cast<std::int32_t>(std::strtol(result, nullptr, 0)) : 0;
}
