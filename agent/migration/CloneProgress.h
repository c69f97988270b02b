#pragma once
// Progress of a disk clone, as the disk API reports it: stored in the shared progress object
// (gvPercent) and sent to the client as notification 15 whenever the percent changes. Called on
// the thread that runs the clone, one clone at a time.

// A count of 0 is ignored; the step goes out with the next notification.
void newCloneProgressOpCallback(unsigned int operation, unsigned int count);
// A total of 0 is ignored; done 0 is always sent, other values when their percent is new.
void newCloneProgressCallback(unsigned long long done, unsigned long long total);
