// zul_application_layer: the configuration server. All work lives in the server libraries.
#include "ServerMain.h"

int main(int argc, char** argv)
{
    return runServer(argc, argv);
}
