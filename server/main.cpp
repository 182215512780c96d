// zul_application_layer: the configuration server. All work lives in the server libraries.
int main()
{
    return 0;
}
