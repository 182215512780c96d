// poe-controller: the PoE controller daemon.
int main()
{
    return 0;
}
