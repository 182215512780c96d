// zul_application_layer: the configuration server. All work lives in the server libraries;
// main hands the core the program's parts and runs it.
#include "Application.h"
#include "ServerMain.h"

int main(int argc, char** argv)
{
    registerApplication();
    return runServer(argc, argv);
}
