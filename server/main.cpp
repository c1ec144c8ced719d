/*
 * Program entry point: passes the arguments to runCommandLine and returns its exit status.
 */
#include "cli.h"

int main(int argc, char** argv)
{
    return server::runCommandLine(argc, argv);
}
