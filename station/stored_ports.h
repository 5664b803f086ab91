// The port entries as the settings store maps them: the device each entry
// opens (section PORTS, else the fixed table), the chosen entry remembered
// as COMM\Port, and a settings file that exists but cannot be read or a
// choice that could not be saved in it.
#pragma once

#include "link/link_keeper.h"

class StoredPorts final : public quorvin::PortDirectory {
public:
    std::string devicePath(int index) override;
    void remember(int index) override;
    QString problem() override;

private:
    bool unsaved_ = false;  // the last choice could not be written
};
