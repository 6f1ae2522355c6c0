! Reference conversions for the field codec's differential test: formats
! values and reads fields through the Fortran run-time library's own edit
! descriptors, one request per line.
!
!   codec_oracle CASES RECORDS RESULTS
!
! CASES holds one request per line, in fixed columns:
!   1      W (format one value) or R (read one record)
!   3      I (32-bit integer), 4 (4-byte real) or 8 (8-byte real)
!   5      R: the number of values to read (1 to 9)
!   7-22   W: the value's bits in hexadecimal (8 digits for I and 4, 16 for 8)
!   24-63  the format, e.g. (1P,E12.5)
! RECORDS holds, in order, the record of every R request, read from the file
! itself so that a comma ends a numeric field as it does on a card.
! RESULTS gets one line per request:
!   W: '+' and the formatted text (60 columns), or '!' and the status
!   R: '+' and the bits of each value read, or '!' and the status
! Ties round away from zero (ROUND='COMPATIBLE'), the codec's rule.
program codec_oracle
  implicit none
  integer, parameter :: cases_unit = 10, records_unit = 11, results_unit = 12
  character(len=256) :: cases_name, records_name, results_name
  character(len=64) :: req
  character(len=60) :: text
  integer :: ios, n, j
  integer(4) :: bits4, iv(9)
  integer(8) :: bits8
  real(4) :: r4v(9)
  real(8) :: r8v(9)

  if (command_argument_count() /= 3) then
    write (0, '(A)') 'usage: codec_oracle CASES RECORDS RESULTS'
    error stop 2
  end if
  call get_command_argument(1, cases_name)
  call get_command_argument(2, records_name)
  call get_command_argument(3, results_name)
  open (cases_unit, file=trim(cases_name), status='old', action='read')
  open (records_unit, file=trim(records_name), status='old', action='read')
  open (results_unit, file=trim(results_name), status='replace', action='write')

  do
    read (cases_unit, '(A)', iostat=ios) req
    if (ios /= 0) exit
    if (req(1:1) == 'W') then
      text = ' '
      select case (req(3:3))
      case ('I')
        read (req(7:14), '(Z8)') bits4
        write (text, req(24:63), round='COMPATIBLE', iostat=ios) bits4
      case ('4')
        read (req(7:14), '(Z8)') bits4
        write (text, req(24:63), round='COMPATIBLE', iostat=ios) transfer(bits4, 1.0_4)
      case default
        read (req(7:22), '(Z16)') bits8
        write (text, req(24:63), round='COMPATIBLE', iostat=ios) transfer(bits8, 1.0_8)
      end select
      if (ios == 0) then
        write (results_unit, '(2A)') '+', text
      else
        write (results_unit, '(A,I0)') '!', ios
      end if
    else
      read (req(5:5), '(I1)') n
      select case (req(3:3))
      case ('I')
        read (records_unit, req(24:63), iostat=ios) (iv(j), j = 1, n)
        if (ios == 0) write (results_unit, '(A,9(1X,Z8.8))') '+', (iv(j), j = 1, n)
      case ('4')
        read (records_unit, req(24:63), iostat=ios) (r4v(j), j = 1, n)
        if (ios == 0) write (results_unit, '(A,9(1X,Z8.8))') '+', (transfer(r4v(j), 1_4), j = 1, n)
      case default
        read (records_unit, req(24:63), iostat=ios) (r8v(j), j = 1, n)
        if (ios == 0) write (results_unit, '(A,9(1X,Z16.16))') '+', (transfer(r8v(j), 1_8), j = 1, n)
      end select
      if (ios /= 0) write (results_unit, '(A,I0)') '!', ios
    end if
  end do
  close (results_unit)
end program codec_oracle
