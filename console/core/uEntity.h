// Readers of the shared query's result. Holds its place in the root object until the readers are built.
#pragma once

class TEntity {
public:
};
