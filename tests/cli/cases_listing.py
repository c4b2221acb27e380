"""The listing: four lines, the file's real date and size, nothing created."""

import errno
import os

from harness import *  # noqa: F401,F403

HEADING = ("Date       Time           Size Name\n"
           "===============================================================\n")
RULE = "---------------------------------------------------------------\n"


def listing(row):
    return BANNER + HEADING + row + RULE


class listing_mode(cli_test):
    def test_row_shows_utc_date_size_and_name(self):
        # 2000-08-15 13:05:09 UTC; 812 bytes (a header and padding).
        self.write('readme.txt.Z', ABABABA_Z + b'\0' * 804, mtime=966344709)
        self.assert_run(self.vostrel('l', 'readme.txt.Z'), 0,
                        stdout=listing('15/08/2000 13:05:09        812 readme.txt\n'))
        self.assertEqual(self.files(), ['readme.txt.Z'])

    def test_any_word_beginning_with_l_lists(self):
        self.write('x.Z', ABABABA_Z, mtime=0)
        self.assert_run(self.vostrel('list', 'x.Z'), 0,
                        stdout=listing('01/01/1970 00:00:00          8 x\n'))

    def test_dates_before_1970_and_after_2038(self):
        for mtime, shown in [(-1, '31/12/1969 23:59:59'),
                             (-1577923200, '01/01/1920 00:00:00'),
                             (2147483648, '19/01/2038 03:14:08'),
                             (4107542400, '01/03/2100 00:00:00')]:
            with self.subTest(mtime=mtime):
                self.write('t.Z', ABABABA_Z, mtime=mtime)
                self.assert_run(self.vostrel('l', 't.Z'), 0,
                                stdout=listing(shown + '          8 t\n'))

    def test_size_beyond_two_gigabytes_is_the_real_size(self):
        path = self.write('big.Z', ABABABA_Z)
        os.truncate(path, 3 << 30)   # sparse: no disk used
        os.utime(path, (0, 0))
        self.assert_run(self.vostrel('l', 'big.Z'), 0,
                        stdout=listing('01/01/1970 00:00:00 3221225472 big\n'))

    def test_existing_output_is_neither_asked_about_nor_touched(self):
        self.write('x.Z', ABABABA_Z, mtime=0)
        self.write('x', b'keep')
        r = self.vostrel('l', 'x.Z', reply=b'y\n')
        self.assert_run(r, 0, stdout=listing('01/01/1970 00:00:00          8 x\n'))
        self.assertEqual(self.read('x'), b'keep')

    def test_empty_name_column(self):
        self.write('.Z', ABABABA_Z, mtime=0)
        self.assert_run(self.vostrel('l', '.Z'), 0,
                        stdout=listing('01/01/1970 00:00:00          8 \n'))

    def test_header_is_checked_first(self):
        self.write('plain.txt', b'hello')
        self.assert_run(self.vostrel('l', 'plain.txt'), 1,
                        stderr='plain.txt: not in compressed format\n')

    @posix_only('no /dev/full there')
    def test_listing_that_cannot_be_written_fails(self):
        # The listing is the result: a full standard output is a failure,
        # while an expansion's closing text is not (cases_handles).
        self.write('x.Z', ABABABA_Z)
        with open('/dev/full', 'wb') as full:
            r = self.vostrel('l', 'x.Z', stdout=full)
        self.assertEqual((r.status, r.stderr), (1, b'stdout: %s\n' % reason(errno.ENOSPC).encode()))
        self.assertEqual(self.files(), ['x.Z'])
