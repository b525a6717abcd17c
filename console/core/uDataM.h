// The data module: the work connection, the shared query and the test connection. Holds its place in the root object until the database session is built.
#pragma once

class TDataModule1 {
public:
};

// The one data module; created and freed by the root object.
inline TDataModule1* DataModule1 = nullptr;
