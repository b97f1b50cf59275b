! --expect-trace compares the trace with a file (status 5 at the first
! differing line): here the model's answer changed from 7 to 8.
t = target_open(1, 2, 3)
