// ringvaultd: the MRP ring redundancy daemon.
int main()
{
    return 0;
}
