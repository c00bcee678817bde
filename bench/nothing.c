/* A process that does nothing: the floor for a whole run. */
int main(void)
{
    return 0;
}
