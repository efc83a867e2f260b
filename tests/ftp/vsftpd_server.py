#!/usr/bin/python3
"""vsftpd as Debian ships it, run in the foreground on a loopback port, for tests and benchmarks.

Usage (as root): vsftpd_server.py ROOT WORKDIR [--protocol-log]

Serves ROOT to the user "palomir" (any password) through a PAM service of its own that maps
the login to the package's "ftp" account, chrooted to ROOT; passive ports on 127.0.0.1. WORKDIR
(made traversable) takes the configuration, the log and an empty folder vsftpd needs. Prints
"ready PORT" once vsftpd answers. SIGTERM stops vsftpd with every session process it forked and
reaps them all; should this process die otherwise, vsftpd's listener dies with it. With
--protocol-log every command and reply goes to WORKDIR/vsftpd.log (lines with "FTP command:").
"""
import ctypes
import os
import pwd
import signal
import socket
import subprocess
import sys
import time

VSFTPD = "/usr/sbin/vsftpd"
PAM_SERVICE = "palomir-test-ftp"
PAM_CONTENT = """# Test logins of Palomir's FTP tests and benchmarks: user "palomir", any password.
auth required pam_succeed_if.so quiet user = palomir
auth required pam_permit.so
account required pam_permit.so
session required pam_permit.so
"""


def install_pam_service():
    path = "/etc/pam.d/" + PAM_SERVICE
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == PAM_CONTENT:
                return
    except OSError:
        pass
    temp = "%s.tmp%d" % (path, os.getpid())
    with open(temp, "w", encoding="utf-8") as f:
        f.write(PAM_CONTENT)
    os.replace(temp, path)


def account():
    for name in ("ftp", "nobody"):
        try:
            return pwd.getpwnam(name)
        except KeyError:
            pass
    sys.exit("no account to map FTP users to")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.settimeout(2)
            ok = s.recv(3) == b"220"
            s.sendall(b"QUIT\r\n")
            return ok
    except OSError:
        return False


def config(root, work, port, guest, protocol_log):
    logging = ["xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES"] if protocol_log else \
        ["xferlog_enable=NO"]
    return "\n".join(logging + [
        "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
        "background=NO", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
        "anonymous_enable=NO", "local_enable=YES", "guest_enable=YES", "guest_username=" + guest,
        "virtual_use_local_privs=YES", "write_enable=YES", "local_umask=022", "chmod_enable=YES",
        "chroot_local_user=YES", "allow_writeable_chroot=YES", "local_root=" + root,
        "secure_chroot_dir=" + os.path.join(work, "empty"), "pam_service_name=" + PAM_SERVICE,
        "pasv_enable=YES", "pasv_address=127.0.0.1", "port_enable=YES", "connect_from_port_20=NO",
        "syslog_enable=NO", "vsftpd_log_file=" + os.path.join(work, "vsftpd.log"),
        "use_localtime=YES", "userlist_enable=NO", "tcp_wrappers=NO", "max_per_ip=0", "max_clients=0",
    ]) + "\n"


LIBC = ctypes.CDLL("libc.so.6", use_errno=True)
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36


def die_with_parent():
    LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def children():
    """Processes whose parent is this one."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="latin-1") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == os.getpid():
            found.append(int(entry))
    return found


def stop(child):
    """Ends vsftpd and its session processes (orphans come here: this is their subreaper) and
    reaps them, so that no zombie is left to a parent that does not reap."""
    child.kill()
    deadline = time.time() + 5
    while time.time() < deadline:
        for pid in children():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.01)


def main():
    root, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    protocol_log = "--protocol-log" in sys.argv[3:]
    LIBC.prctl(PR_SET_CHILD_SUBREAPER, 1)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    guest = account()
    install_pam_service()
    os.chmod(work, 0o755)
    os.makedirs(os.path.join(work, "empty"), exist_ok=True)
    os.chmod(os.path.join(work, "empty"), 0o755)
    os.chown(root, guest.pw_uid, guest.pw_gid)
    conf_path = os.path.join(work, "vsftpd.conf")
    for _ in range(3):
        port = free_port()
        with open(conf_path, "w", encoding="utf-8") as f:
            f.write(config(root, work, port, guest.pw_name, protocol_log))
        child = subprocess.Popen([VSFTPD, conf_path], preexec_fn=die_with_parent)
        for _ in range(100):
            if answers(port):
                print("ready %d" % port, flush=True)
                while not stopping and child.poll() is None:
                    time.sleep(0.05)
                stop(child)
                return
            if child.poll() is not None:
                break
            time.sleep(0.05)
        child.kill()
        child.wait()
    sys.exit("vsftpd did not start")


if __name__ == "__main__":
    main()
