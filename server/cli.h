#pragma once

namespace server {

// The checador-server command line: administration commands and `serve`.
int runCommandLine(int argc, char** argv);

} // namespace server
