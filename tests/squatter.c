/* Holds an event under the name given, as another program might, until its
   standard input ends; says "ready" once it holds it. */
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2 || CreateEventA(NULL, TRUE, FALSE, argv[1]) == NULL)
        return 1;
    puts("ready");
    fflush(stdout);
    while (getchar() != EOF)
        continue;
    return 0;
}
