/* Gives FILE the file capability cap_sys_rawio+ep, as setcap would: the
 * guest's busybox has no setcap and cpio carries no extended attributes.
 *   setfcap FILE */
#include <linux/capability.h>
#include <stdio.h>
#include <sys/xattr.h>

int main(int argc, char **argv)
{
	/* struct vfs_cap_data, revision 2, little-endian as x86 stores it. */
	struct vfs_cap_data cap = {
		.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE,
		.data = {{.permitted = 1u << CAP_SYS_RAWIO, .inheritable = 0}, {0, 0}},
	};
	if (argc != 2 || setxattr(argv[1], "security.capability", &cap, XATTR_CAPS_SZ_2, 0) != 0) {
		perror("setfcap");
		return 1;
	}
	return 0;
}
