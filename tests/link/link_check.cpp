// The program that links the converter's and the windows' libraries whole;
// building it is the check, running it does nothing.
int main()
{
    return 0;
}
