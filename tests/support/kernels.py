"""Kernel sources that several test folders compile."""

# A receive that ends the else body: the load must run before the branch's closing jump.
LOAD_ENDING_ELSE = '''def k():
    e: vx.Envelope = vx.ins_envelope(np.ones(128) * 0.25)
    r: vx.Reg = 3
    vx.wait(4e-7)
    if r == 1:
        vx.wait(1.2e-6)
        vx.wait_trig()
    else:
        vx.play(0, e, 0.25, 0, 0, 0)
        vx.wait(2e-7)
        r = vx.receive(4)
    vx.play(0, e, 0.5, 0, 0, 0)
    vx.wait(2e-7)
'''

# Two loads into one register back to back inside a block: the register keeps the received value.
CAPTURE_THEN_RECEIVE = '''def k():
    e: vx.Envelope = vx.ins_envelope(np.ones(128) * 0.25)
    r: vx.Reg = 0
    vx.wait(4e-7)
    vx.wait_trig()
    r = vx.capture([1], 4e-7, 0, 0)
    r = vx.receive(3)
    vx.wait(6e-7)
    if r == 1:
        vx.play(0, e, 0.5, 0, 0, 0)
        vx.wait(2e-7)
'''
