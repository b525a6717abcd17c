// Tarnwick.cfg: the packed settings file that comes with the suite and decides
// whether the console offers its information-security page.
#pragma once

class TTarnwickConfig {
public:
    // Load, then the flag.
    bool IsVisible();
    // [Tarnwick] TarnwickVisible of the console folder's Tarnwick.cfg: a number
    // other than 0. A missing, damaged or keyless file gives false; the unpacked
    // temporary file never remains.
    void Load();

    bool visible = false;
};
