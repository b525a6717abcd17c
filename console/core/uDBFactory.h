// Connection factory for one database. Holds its place in the root object until the factories are built.
#pragma once

class TMySqlDBFac {
public:
};
