#include "cmd/ulvo-api/startup.h"

int main(int argc, char** argv) { return ulvo_api::Run(argc, argv); }
