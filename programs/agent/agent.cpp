// The agent: the session's local server hosting the data server.
#include "VltBase.h"
#include "VeltraneServer.h"

int main(int argc, char** argv) { return 0; }
