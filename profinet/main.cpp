// pn-device: the PROFINET IO device daemon.
int main()
{
    return 0;
}
